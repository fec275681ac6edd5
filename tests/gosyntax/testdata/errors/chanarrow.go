package p
var _ = <-x <-chan int