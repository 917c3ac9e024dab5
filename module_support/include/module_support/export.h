/*
 * The one definition of how a hardware module makes a name public. Modules
 * are built with hidden visibility; what their version scripts make global
 * must also be declared with this, or the linker has nothing to export.
 */
#ifndef MODULE_SUPPORT_EXPORT_H
#define MODULE_SUPPORT_EXPORT_H

#define MODULE_EXPORT __attribute__((visibility("default")))

#endif /* MODULE_SUPPORT_EXPORT_H */
