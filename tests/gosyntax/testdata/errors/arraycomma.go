package p
var x [2,]int