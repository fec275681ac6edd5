package p
type T[int, string] struct{}