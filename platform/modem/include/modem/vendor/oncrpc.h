/*
 * The modem's RPC transport and the callback channels of its remote
 * services, as the card-access client sees them. Each service lives in its
 * own library (liboncrpc, libcm, libgstk_exp, libpbmlib, libwms, libnv,
 * libgsdi_exp, libmmgsdilib); the declarations are gathered here.
 */
#ifndef MODEM_VENDOR_ONCRPC_H
#define MODEM_VENDOR_ONCRPC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Transport bring-up. */
int oncrpc_init(void);
int oncrpc_task_start(void);

/* Registration of each remote service's callback channel. */
int cmcb_app_init(void);
int gsdi_expcb_app_init(void);
int gstk_expcb_app_init(void);
int pbmlibcb_app_init(void);
int wmscb_app_init(void);
int mmgsdilibcb_app_init(void);

/* Null procedures: non-zero when the remote service answers. */
int gsdi_exp_null(void);
int mmgsdilib_null(void);
int wms_null(void);
int nv_null(void);

#ifdef __cplusplus
}
#endif

#endif
