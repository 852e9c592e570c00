-- locals.c in Lua. k is positive and terms + 1 too, so % and // agree
-- with C's.
local sqrt = math.sqrt

return function(N)
  local leibniz, nilakantha, basel, quartic = 0.0, 3.0, 0.0, 0.0
  local wallis, sign, odd, even = 1.0, 1.0, 1.0, 2.0
  local squares, k = 0, 1
  local half, terms = 0, 0
  while k <= N do
    leibniz = leibniz + sign / odd
    nilakantha = nilakantha + sign * 4.0 / (even * (even + 1.0) * (even + 2.0))
    squares = k * k
    local inverse = 1.0 / squares
    basel = basel + inverse
    quartic = quartic + inverse * inverse
    wallis = wallis * (4.0 * squares / (4.0 * squares - 1.0))
    sign = -sign
    odd = odd + 2.0
    even = even + 2.0
    half = half + k % 2
    terms = terms + 1
    k = k + 1
  end
  local estimates = 4.0 * leibniz + nilakantha + sqrt(6.0 * basel) +
                    sqrt(sqrt(90.0 * quartic)) + 2.0 * wallis
  return estimates / 5.0 + (half - (terms + 1) // 2)
end
