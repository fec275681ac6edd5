package orders

import (
	"encoding/json"
	"net/http"

	"example.com/sorrelin/logger"
)

// statusText comes before the first logger call of the file, so its keys
// are not log fields.
var statusText = map[int]string{http.StatusCreated: "created", 409: "duplicate"}

// Server answers the order API.
type Server struct {
	log   *logger.Logger
	store *Store
}

func (s *Server) handleOrder(w http.ResponseWriter, r *http.Request) {
	reqLog := s.log.With(logger.Fields{"request": r.Header.Get("X-Request-ID"), "KeyMethod": r.Method})

	var o Order
	if err := json.NewDecoder(r.Body).Decode(&o); err != nil {
		reqLog.Error(ErrorPayment{OrderID: o.ID, Err: err})
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	if err := s.store.Save(r.Context(), o); err != nil {
		http.Error(w, statusText[409], http.StatusConflict)
		return
	}
	reqLog.Info(InfoOrderPlaced{OrderID: o.ID, Customer: o.Customer, Items: len(o.Lines)})
	w.WriteHeader(http.StatusCreated)
	// After the file's first logger call every literal key counts, so "id"
	// becomes a log field too.
	json.NewEncoder(w).Encode(map[string]string{"id": o.ID})
}
