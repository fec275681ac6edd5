package orders

import (
	"errors"
	"net/http"
	"os"

	"example.com/sorrelin/logger"
)

var errDuplicate = errors.New("duplicate order")

// Run serves the order API until the listener fails.
func Run(addr string) error {
	// A receiver that is itself a method call does not count as a logger,
	// and no logger call has come before it in this file: "pid" is not a
	// log field.
	logger.Default().With(logger.Fields{"pid": os.Getpid()})

	log := logger.New(os.Stderr)
	rootLog := log.With(logger.Fields{"service": "orders"})

	s := &Server{log: rootLog, store: &Store{shard: "eu-1", orders: map[string]Order{}}}
	mux := http.NewServeMux()
	mux.HandleFunc("/orders", s.handleOrder)
	return http.ListenAndServe(addr, mux)
}
