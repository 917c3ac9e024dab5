/*
 * The modem's RPC transport and the callback channels of its remote
 * services, as the card-access client sees them. Each service lives in its
 * own library (liboncrpc, libcm, libgstk_exp, libpbmlib, libwms, libnv,
 * libgsdi_exp, libmmgsdilib); the declarations are gathered here, each
 * block under a "Library:" line naming the library that exports it (the
 * handset build generates its link-only stubs from these lines).
 */
#ifndef MODEM_VENDOR_ONCRPC_H
#define MODEM_VENDOR_ONCRPC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Library: liboncrpc.so */
/* Transport bring-up. */
int oncrpc_init(void);
int oncrpc_task_start(void);

/* Library: libcm.so */
/* The call manager's callback channel. */
int cmcb_app_init(void);

/* Library: libgstk_exp.so */
/* The SIM toolkit's callback channel. */
int gstk_expcb_app_init(void);

/* Library: libpbmlib.so */
/* The phonebook's callback channel. */
int pbmlibcb_app_init(void);

/* Library: libwms.so */
/* The messaging service's callback channel; its null procedure is non-zero
 * when the service answers. */
int wmscb_app_init(void);
int wms_null(void);

/* Library: libnv.so */
/* The NV item service's null procedure: non-zero when it answers. */
int nv_null(void);

/* Library: libgsdi_exp.so (the rest of GSDI is in gsdi.h) */
/* GSDI's callback channel and null procedure (non-zero when it answers). */
int gsdi_expcb_app_init(void);
int gsdi_exp_null(void);

/* Library: libmmgsdilib.so (the rest of MMGSDI is in mmgsdi.h) */
/* MMGSDI's callback channel and null procedure (non-zero when it answers). */
int mmgsdilibcb_app_init(void);
int mmgsdilib_null(void);

#ifdef __cplusplus
}
#endif

#endif
