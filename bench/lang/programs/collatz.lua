-- collatz.c in Lua (which has no continue: the halving ends the pass). The
-- walk stays positive, so // and % agree with C's.
return function(N)
  local total = 0
  for start = 1, N - 1 do
    local x = start
    while true do
      if x == 1 then
        break
      end
      total = total + 1
      if x % 2 == 0 then
        x = x // 2
      else
        x = 3 * x + 1
      end
    end
  end
  return total / N
end
