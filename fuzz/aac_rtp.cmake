pravik_fuzzer(aac_rtp LIBS pravik_media)
