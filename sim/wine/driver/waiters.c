/* Plug and unplug requests wait until the PnP manager has finished with the child: a plug ends
 * when the child has started and its interface is enabled, an unplug when the child is removed.
 * Wine handles bus relations on a thread of its own, so without this a caller could not know
 * when the device list has changed. */
#include "vbus.h"

/* DriverContext slots of a waiting plug or unplug IRP. */
#define CTX_CHILD \
  0 /* the child it waits for; a key only, never dereferenced by the cancel routine */
#define CTX_KIND 1 /* VBUS_WAIT_* */

static BOOLEAN waits_for(IRP* irp, const void* key) {
  const struct vbus_wait_key* k = key;
  return irp->Tail.Overlay.DriverContext[CTX_CHILD] == k->child &&
         (ULONG_PTR)irp->Tail.Overlay.DriverContext[CTX_KIND] == k->kind;
}

BOOLEAN vbus_wait_locked(IRP* irp, struct vbus_child* child, ULONG_PTR kind) {
  irp->Tail.Overlay.DriverContext[CTX_CHILD] = child;
  irp->Tail.Overlay.DriverContext[CTX_KIND] = (void*)kind;
  return vbus_queue_cancellable_locked(irp, &vbus.waiters, vbus_cancel_queued);
}

void vbus_wake(struct vbus_child* child, ULONG_PTR kind, NTSTATUS status) {
  struct vbus_wait_key key = {child, kind};
  LIST_ENTRY woken;
  KIRQL irql;
  InitializeListHead(&woken);
  KeAcquireSpinLock(&vbus.lock, &irql);
  vbus_take_matching_locked(&vbus.waiters, waits_for, &key, &woken);
  KeReleaseSpinLock(&vbus.lock, irql);
  vbus_complete_list(&woken, status, FALSE);
}
