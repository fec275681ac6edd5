package p
func f() {
	switch y = x.(type) {
	}
}