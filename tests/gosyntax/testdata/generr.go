package generr

func f[]() {}
