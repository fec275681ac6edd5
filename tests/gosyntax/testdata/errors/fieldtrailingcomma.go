package p
type _ struct {
	T[P1, ]
}
