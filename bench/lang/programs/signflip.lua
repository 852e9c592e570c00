-- signflip.c in Lua.
return function(N)
  local sum = 0.0
  local negative = false
  for k = 0, N - 1 do
    local term = 1.0 / (2 * k + 1)
    if negative then
      sum = sum - term
      negative = false
    else
      sum = sum + term
      negative = true
    end
  end
  return 4.0 * sum
end
