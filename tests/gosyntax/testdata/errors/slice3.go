package p
var _ = s[1::3]