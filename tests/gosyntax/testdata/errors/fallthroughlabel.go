package p
func f() {
	fallthrough L
}