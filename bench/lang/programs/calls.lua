-- calls.c in Lua.
local function term(k)
  return (k % 2 == 1 and -4.0 or 4.0) / (2 * k + 1)
end

local function head(k)
  if k < 0 then
    return 0.0
  end
  return term(k) + head(k - 1)
end

return function(N)
  local s = head(99)
  for k = 100, N - 1 do
    s = s + term(k)
  end
  return s
end
