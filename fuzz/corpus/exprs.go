// Expressions and literals.
package exprs

import "time"

var (
	i    = 42
	h    = 0x_1F
	o    = 0o17
	bn   = 0b1010
	fl   = 1.5e-3
	hf   = 0x1p-2
	im   = 2i
	ch   = 'x'
	esc  = '\n'
	s    = "user\t\"q\""
	raw  = `a
b`
	sl   = []string{"a", "b"}
	arr  = [...]int{1, 2, 3}
	arr2 = [4]int{1: 1, 3: 3}
	mp   = map[string][]byte{"k": {1, 2}, "l": nil}
	nest = [][]int{{1, 2}, {3}}
	pts  = []*struct{ X int }{{X: 1}, {2}}
	fn   = func(a, b int) int { return a*b + -a ^ b }
	d    = time.Duration(5) * time.Second
	p    = &struct{ A int }{A: 1}
	v    = *p
	sub  = sl[1:2]
	sub3 = sl[:1:2]
	sub0 = sl[:]
	ta   = interface{}(1).(int)
	call = f(sl...)
	cv   = []byte("x")
	prec = 1 + 2*3<<1 - 4/2%3 == 5 || !true && 1 != 2
	cmp  = i < 1 || i <= 2 || i > 3 || i >= 4
	bits = i&1 | i&^2
	un   = -i + +i + ^i
	pr   = (i)
	rc   = <-make(chan int)
	ct   = (chan<- int)(nil)
	ct2  = (<-chan int)(nil)
	ct3  = make(chan <-chan int)
	fnt  func(int, ...string) (bool, error)
	sel  = time.Now().Add(d).String()
)

func f(xs ...string) int { return len(xs) }

func g() {
	if p == (&struct{ A int }{}) {
	}
	for _, x := range []int{1, 2} {
		_ = x
	}
	switch s := (struct{ X int }{}); s.X {
	}
}
