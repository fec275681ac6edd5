package p
var _ = f([...]int)