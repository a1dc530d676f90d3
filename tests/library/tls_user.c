/* A library of the loading process that keeps thread-local storage: as
   much as KALTRY_TLS_BYTES, in the initial-exec model (the block the C
   library sets aside for each thread when the process starts) when
   KALTRY_TLS_INITIAL_EXEC is 1, else in the general-dynamic model. */
#if KALTRY_TLS_INITIAL_EXEC
#define KALTRY_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define KALTRY_TLS_MODEL
#endif

__thread KALTRY_TLS_MODEL __attribute__((aligned(4))) char kaltryTlsUser[KALTRY_TLS_BYTES];

char* KaltryTlsUserTouch(void) {
    kaltryTlsUser[0] = 1;
    return kaltryTlsUser;
}
