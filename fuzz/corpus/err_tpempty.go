package p
func f[]() {}