-- gcd.c in Lua. The operands of % are positive, so it agrees with C's.
local sqrt = math.sqrt

return function(N)
  local coprime = 0
  for a = 1, N do
    for b = 1, N do
      local p = a
      local q = b
      while q ~= 0 do
        local r = p % q
        p = q
        q = r
      end
      if p == 1 then
        coprime = coprime + 1
      end
    end
  end
  return sqrt(6.0 * N * N / coprime)
end
