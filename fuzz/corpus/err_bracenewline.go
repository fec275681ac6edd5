package p
func f()
{
}