package p
var x