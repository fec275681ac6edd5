package p
var _ = )