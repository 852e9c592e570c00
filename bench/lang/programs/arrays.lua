-- arrays.c in Lua.
return function(N)
  local ring = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}
  local s = 0.0
  for k = 0, N - 1 do
    ring[(k & 7) + 1] = (k % 2 == 1 and -4.0 or 4.0) / (2 * k + 1)
    if k & 7 == 7 then
      for j = 1, 8 do
        s = s + ring[j]
      end
    end
  end
  for j = 1, N & 7 do
    s = s + ring[j]
  end
  return s
end
