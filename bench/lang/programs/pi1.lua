-- functions/pi1.c in Lua.
return function(N)
  local h = 1.0 / N
  local sum = 0.0
  for i = 0, N - 1 do
    local x = (i + 0.5) * h
    sum = sum + 4.0 / (1.0 + x * x)
  end
  return sum * h
end
