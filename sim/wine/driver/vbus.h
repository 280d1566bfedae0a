/* Internal state of the virtual bus driver: the three kinds of device it owns and the one
 * global record that ties them together. */
#ifndef ZORBELT_SIM_WINE_VBUS_H
#define ZORBELT_SIM_WINE_VBUS_H

#include <ntddk.h>

#include "vbus_proto.h"

/* "Zvbs" read as a little-endian number, as pool tags are shown. */
#define VBUS_POOL_TAG 0x7362765Au

enum vbus_device_type { VBUS_DEV_CONTROL = 1, VBUS_DEV_FDO, VBUS_DEV_CHILD };

/* Every extension starts with the type so dispatch can tell the devices apart. */
struct vbus_common {
  enum vbus_device_type type;
};

struct vbus_child {
  struct vbus_common common;
  DEVICE_OBJECT* self;
  char serial[VBUS_SERIAL_SIZE];
  WCHAR serial_w[VBUS_SERIAL_SIZE];
  uint32_t product_id;
  BOOLEAN present;        /* reported in BusRelations; cleared by unplug */
  BOOLEAN gone;           /* surprise-removed or removed: new requests fail at once */
  BOOLEAN has_iface;      /* interface registered; iface holds its name */
  FILE_OBJECT* owner;     /* the one open handle the adapter serves */
  ULONG handles;          /* files opened on it and not yet closed */
  BOOLEAN delete_pending; /* unplugged with handles open: deleted at the last close */
  UNICODE_STRING iface;
};

struct vbus_fdo {
  struct vbus_common common;
  DEVICE_OBJECT* lower;
  DEVICE_OBJECT* pdo;
};

/* One bus per driver: Wine's driver host loads the driver once for its root device. Everything
 * below `lock` is guarded by it. */
struct vbus_state {
  DEVICE_OBJECT* control;
  DEVICE_OBJECT* fdo;
  KSPIN_LOCK lock;
  struct vbus_child* children[VBUS_MAX_CHILDREN];
  LIST_ENTRY waiting;   /* forwarded IRPs no host has seen yet */
  LIST_ENTRY handed;    /* forwarded IRPs a host holds */
  LIST_ENTRY host_irps; /* pending NEXT requests of hosts */
  LIST_ENTRY notices;   /* struct vbus_notice, for the next NEXT */
  LIST_ENTRY waiters;   /* PLUG and UNPLUG requests waiting for the PnP manager */
  uint64_t next_id;
};

extern struct vbus_state vbus;

/* A notice is a request record with no IRP behind it (cancel, arrival, removal). */
struct vbus_notice {
  LIST_ENTRY entry;
  struct vbus_request request;
};

/* Dispatch by device kind. */
NTSTATUS vbus_bus_pnp(struct vbus_fdo* fdo, IRP* irp);
NTSTATUS vbus_bus_power(struct vbus_fdo* fdo, IRP* irp);
NTSTATUS vbus_child_pnp(struct vbus_child* child, IRP* irp);
NTSTATUS vbus_child_create(struct vbus_child* child, IRP* irp);
NTSTATUS vbus_child_close(struct vbus_child* child, IRP* irp);

/* Plug and unplug, from the control device; both pend until the PnP manager is done. */
NTSTATUS vbus_plug(IRP* irp);
NTSTATUS vbus_unplug(IRP* irp);
void vbus_child_delete(struct vbus_child* child);

/* Waiting for a child's start or removal. */
#define VBUS_WAIT_PLUG 1
#define VBUS_WAIT_UNPLUG 2
struct vbus_wait_key {
  struct vbus_child* child;
  ULONG_PTR kind;
};
BOOLEAN vbus_wait_locked(IRP* irp, struct vbus_child* child, ULONG_PTR kind);
void vbus_wake(struct vbus_child* child, ULONG_PTR kind, NTSTATUS status);

/* Cancellable IRP lists (irp_queue.c); the *_locked ones want the bus lock held. Slot
 * VBUS_CTX_LEFT of DriverContext is theirs; the others belong to the list's user. */
#define VBUS_CTX_LEFT 3
void vbus_unlink_irp(IRP* irp);
/* Takes a queued IRP off its list; TRUE if the caller now owns (and must complete) it. */
BOOLEAN vbus_claim_locked(IRP* irp);
BOOLEAN vbus_irp_linked(IRP* irp);
BOOLEAN vbus_queue_cancellable_locked(IRP* irp, LIST_ENTRY* list, DRIVER_CANCEL* routine);
/* The cancel routine of an IRP whose list is all that holds it: taken off the list if still on
 * it, and ended as cancelled. */
void WINAPI vbus_cancel_queued(DEVICE_OBJECT* device, IRP* irp);
void vbus_take_matching_locked(LIST_ENTRY* list, BOOLEAN (*match)(IRP*, const void*),
                               const void* key, LIST_ENTRY* out);
void vbus_complete_list(LIST_ENTRY* list, NTSTATUS status, BOOLEAN keep_status);

/* The inverted call. */
NTSTATUS vbus_forward(struct vbus_child* child, IRP* irp);
NTSTATUS vbus_host_next(IRP* irp);
NTSTATUS vbus_host_complete(IRP* irp);
NTSTATUS vbus_host_fetch(IRP* irp);
void vbus_host_cleanup(FILE_OBJECT* file);
void vbus_fail_child_requests(struct vbus_child* child);
void vbus_cleanup_file_requests(FILE_OBJECT* file);
void vbus_post_notice(uint32_t kind, const char* serial);
void vbus_drain_notices(void);

/* Completes an IRP with a status and byte count. */
NTSTATUS vbus_complete(IRP* irp, NTSTATUS status, ULONG_PTR information);

#endif
