package orders

import "time"

// Log records of the order service. The level word at the front of a type's
// name (Info, Warn, Error, Debug) marks it as a record whose fields are log
// fields.

// InfoOrderPlaced is logged once an order is stored.
type InfoOrderPlaced struct {
	OrderID  string
	Customer string
	Items    int
	Total    float64
	Tags     []string
}

// WarnSlowPayment is logged when the payment provider answers late.
type WarnSlowPayment struct {
	OrderID string
	Elapsed time.Duration
}

// ErrorPayment is logged when a payment fails for good.
type ErrorPayment struct {
	OrderID string
	Err     error
	Retries int
}

// DebugCache reports the order cache's counters.
type DebugCache struct {
	KeyCache     string
	Hits, Misses int64
}

// auditEntry is not a log record: its name has no level word.
type auditEntry struct {
	Who  string
	When time.Time
}

// InfoLevel is no record either: it is not a struct.
type InfoLevel int
