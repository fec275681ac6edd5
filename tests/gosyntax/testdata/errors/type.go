package p
var x [2]