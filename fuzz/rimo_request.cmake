pravik_fuzzer(rimo_request LIBS rimo_codec)
