package b

type InfoB struct {
	UserId string
}
