package crlf

var s = `line1
line2`
var t = "x"
