-- wallis.c in Lua, the do/while as repeat/until.
return function(N)
  local product = 1.0
  local k = 1
  repeat
    local four = 4.0 * k * k
    product = product * (four / (four - 1.0))
    k = k + 1
  until not (k <= N)
  return 2.0 * product
end
