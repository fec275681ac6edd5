package p
var x = @