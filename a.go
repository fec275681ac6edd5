package a

type InfoA struct {
	UserID string
}
