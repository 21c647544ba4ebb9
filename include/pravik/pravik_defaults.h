/*
 * The defaults of the library settings (PravikSetOption) and of the receive
 * pipeline, written once: the library, the sender and the tests read them
 * from here. C and C++.
 */
#ifndef PRAVIK_PRAVIK_DEFAULTS_H
#define PRAVIK_PRAVIK_DEFAULTS_H

/* "login_user": the user name a Pravik2 login must carry. */
#define PRAVIK_DEFAULT_LOGIN_USER "mavel"
/* "name_service_port": UDP port of the Rimo name service. */
#define PRAVIK_DEFAULT_NAME_SERVICE_PORT 8089
/* "media_port_min" / "media_port_max": the media receive port range. */
#define PRAVIK_DEFAULT_MEDIA_PORT_MIN 25000
#define PRAVIK_DEFAULT_MEDIA_PORT_MAX 30000
/* "login_timeout_ms": how long a control connection may stay without a
 * completed login before it is closed. */
#define PRAVIK_DEFAULT_LOGIN_TIMEOUT_MS 10000
/* "max_pending_logins": control connections without a completed login held
 * per control port; a newcomer beyond closes the oldest of them. */
#define PRAVIK_DEFAULT_MAX_PENDING_LOGINS 256
/* The most audio a channel's jitter buffer holds, in milliseconds. */
#define PRAVIK_DEFAULT_JITTER_BUFFER_MS 1000

#endif /* PRAVIK_PRAVIK_DEFAULTS_H */
