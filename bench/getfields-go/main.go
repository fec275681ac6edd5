// getfields-go makes GetFields calls on grpc-go, one after another, and
// takes each reply as bytes without decoding it: the client with which the
// development collector's GetFields was first measured, so that figures can
// be set beside those.
//
//	getfields-go -host HOST:PORT [-calls N]
//
// It prints one line like load-client's: the reply's size, and the mean,
// median and fastest time of a call, the first call (which also connects)
// left out.
package main

import (
	"context"
	"flag"
	"fmt"
	"os"
	"sort"
	"time"

	"google.golang.org/grpc"
)

// rawCodec sends and takes messages as the bytes they are.
type rawCodec struct{}

func (rawCodec) Marshal(v interface{}) ([]byte, error) { return *v.(*[]byte), nil }

func (rawCodec) Unmarshal(data []byte, v interface{}) error {
	*v.(*[]byte) = data
	return nil
}

func (rawCodec) Name() string { return "proto" }

func main() {
	host := flag.String("host", "127.0.0.1:7113", "the collector's address")
	calls := flag.Int("calls", 200, "how many calls")
	flag.Parse()
	if *calls < 2 {
		fmt.Fprintln(os.Stderr, "getfields-go: -calls must be 2 or more")
		os.Exit(2)
	}
	conn, err := grpc.Dial(*host, grpc.WithInsecure())
	if err != nil {
		fmt.Fprintln(os.Stderr, "getfields-go:", err)
		os.Exit(1)
	}
	defer conn.Close()
	request := []byte{} // an empty Dummy
	var times []float64
	size := 0
	for i := 0; i < *calls; i++ {
		var reply []byte
		start := time.Now()
		err := conn.Invoke(context.Background(), "/sorrelin.Sorrelin/GetFields", &request, &reply,
			grpc.ForceCodec(rawCodec{}))
		elapsed := time.Since(start)
		if err != nil {
			fmt.Fprintln(os.Stderr, "getfields-go: GetFields:", err)
			os.Exit(1)
		}
		times = append(times, float64(elapsed.Nanoseconds())/1e6)
		size = len(reply)
	}
	times = times[1:]
	sort.Float64s(times)
	sum := 0.0
	for _, t := range times {
		sum += t
	}
	fmt.Printf("getfields: %d calls, replies of %d bytes: mean %.3f ms, median %.3f ms, fastest %.3f ms\n",
		*calls, size, sum/float64(len(times)), times[len(times)/2], times[0])
}
