package p
var _ = f(a b c d)