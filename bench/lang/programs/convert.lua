-- convert.c in Lua: math.floor cuts the positive quotient as C's (int)
-- does, and / converts the integers as C's (double) does.
local floor = math.floor

return function(N)
  local total = 0
  for i = 0, N - 1 do
    local twice = i * 2 + 1
    local x = twice / (2.0 * N)
    local micro = floor(4000000.0 / (1.0 + x * x))
    total = total + micro
  end
  return total / 1000000.0 / N
end
