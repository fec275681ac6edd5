module fieldupdater/bench/goparse

go 1.19
