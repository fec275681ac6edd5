module fieldupdater/tools/astdiff/godump

go 1.19
