// Statements of every kind.
package stmts

func f(ch chan int, m map[string]int, xs []int) (r int) {
	var local int
	const k = 1
	type t int
	local++
	local--
	local += 2
	local <<= 1
	local &^= 3
	a, b := 1, 2
	a, b = b, a
	ch <- a
	<-ch
	go f(ch, m, xs)
	defer func() { recover() }()
	{
		local = 0
	}
	;
outer:
	for i := 0; i < 10; i++ {
		for j := range xs {
			if j == i {
				continue outer
			} else if j > i {
				break outer
			} else {
				goto done
			}
		}
	}
done:
	for {
		break
	}
	for local < 10 {
		local++
	}
	for range xs {
	}
	for k := range m {
		_ = k
	}
	for k, v := range m {
		_, _ = k, v
	}
	for i = range xs {
	}
	switch {
	case a > b:
		fallthrough
	case a < b:
	default:
	}
	switch x := a; x {
	case 1, 2:
	}
	var v interface{} = a
	switch y := v.(type) {
	case int, string:
		_ = y
	case nil:
	}
	switch v.(type) {
	}
	select {
	case x := <-ch:
		_ = x
	case x, ok := <-ch:
		_, _ = x, ok
	case ch <- 1:
	case <-ch:
	default:
	}
	if x := f(ch, m, xs); x > 0 {
		return x
	}
	if v, ok := m["a"]; ok && v > 0 {
	}
	return local
}
