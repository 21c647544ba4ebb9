pravik_fuzzer(rtp_receive LIBS pravik_media)
