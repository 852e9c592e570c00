-- lcg.c in Lua. Every dividend is non-negative, so // and % agree with C's
-- truncating division and remainder.
return function(N)
  local x = 12345
  local inside = 0
  for i = 0, N - 1 do
    x = x * 16807 % 2147483647
    local u = x % 32768
    local v = x // 65536 % 32768
    if u * u + v * v < 1073741824 then
      inside = inside + 1
    end
  end
  return 4.0 * inside / N
end
