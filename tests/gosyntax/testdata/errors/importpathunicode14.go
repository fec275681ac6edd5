package p
import "x🫠"