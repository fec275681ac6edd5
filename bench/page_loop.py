"""Clients that ask the collector's page for the same page of records, one
request after another, each on a connection of its own kept alive, until
they are stopped (SIGTERM); at the end, how many answers each had.

    python3 bench/page_loop.py URL CLIENTS
"""

import http.client
import signal
import sys
import threading
import urllib.parse

stop = threading.Event()


def loop(url, counts, index):
    parts = urllib.parse.urlsplit(url)
    connection = None
    while not stop.is_set():
        try:
            if connection is None:
                connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
            connection.request("GET", parts.path + "?" + parts.query)
            response = connection.getresponse()
            response.read()
            counts[index] += 1
        except (OSError, http.client.HTTPException):
            connection = None


def main():
    url, clients = sys.argv[1], int(sys.argv[2])
    counts = [0] * clients
    threads = [threading.Thread(target=loop, args=(url, counts, i), daemon=True) for i in range(clients)]
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    for thread in threads:
        thread.start()
    print("page loop: started", flush=True)
    while not stop.wait(0.5):
        pass
    print("page loop: %d answers (%s)" % (sum(counts), ", ".join(map(str, counts))), flush=True)


if __name__ == "__main__":
    main()
