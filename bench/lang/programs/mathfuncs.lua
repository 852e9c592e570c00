-- mathfuncs.c in Lua.
local sqrt, exp, atan, log = math.sqrt, math.exp, math.atan, math.log

return function(N)
  local h = 1.0 / N
  local circle, gauss, arctan = 0.0, 0.0, 0.0
  for i = 0, N - 1 do
    local x = (i + 0.5) * h
    local y = 6.0 * x
    circle = circle + sqrt(1.0 - x * x)
    gauss = gauss + exp(-y * y)
    arctan = arctan + atan(x)
  end
  local g = 12.0 * h * gauss
  return (4.0 * h * circle + g * g + 4.0 * (h * arctan + log(2.0) / 2.0)) / 3.0
end
