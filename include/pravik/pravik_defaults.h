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
/* "media_source": where a channel takes its media from, "sender" (the
 * address of its control connection only) or "any". */
#define PRAVIK_DEFAULT_MEDIA_SOURCE "sender"
/* "media_start_timeout_ms": a channel that has received no media packet this
 * long after its set-up is ended. */
#define PRAVIK_DEFAULT_MEDIA_START_TIMEOUT_MS 10000
/* "media_idle_timeout_ms": a channel that has received no media packet for
 * this long is ended. */
#define PRAVIK_DEFAULT_MEDIA_IDLE_TIMEOUT_MS 60000
/* "max_channels_per_session": channels one control connection may hold. */
#define PRAVIK_DEFAULT_MAX_CHANNELS_PER_SESSION 1
/* "max_sessions": logged-in control sessions held per control port. */
#define PRAVIK_DEFAULT_MAX_SESSIONS 64
/* "session_idle_timeout_ms": a logged-in control session that holds no call
 * for this long is closed. */
#define PRAVIK_DEFAULT_SESSION_IDLE_TIMEOUT_MS 120000
/* "auth_code_devices": which Pravik2 set-ups must carry the auth code as
 * their pin, "type6" (device type 6 only) or "all". */
#define PRAVIK_DEFAULT_AUTH_CODE_DEVICES "type6"
/* The most audio a channel's jitter buffer holds, in milliseconds. */
#define PRAVIK_DEFAULT_JITTER_BUFFER_MS 1000

#endif /* PRAVIK_PRAVIK_DEFAULTS_H */
