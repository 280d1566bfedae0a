/* Cancellable IRP lists under the bus lock, shared by the forwarding queues and the plug waiters.
 *
 * Ownership: a queued IRP sits on one list with a cancel routine set. Whoever takes it off its
 * list and then wins IoSetCancelRoutine(irp, NULL) completes it; if the cancel routine was gone
 * already, the cancel routine completes it, unless it chose to leave the IRP queued for its
 * taker (DriverContext[VBUS_CTX_LEFT]); the bus does that for requests a host holds, so the host
 * can end them. An IRP off every list has its entry re-initialised, so a cancel routine can tell
 * whether it is still queued. */
#include "vbus.h"

void vbus_unlink_irp(IRP* irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
}

BOOLEAN vbus_irp_linked(IRP* irp) {
  return !IsListEmpty(&irp->Tail.Overlay.ListEntry);
}

BOOLEAN vbus_claim_locked(IRP* irp) {
  vbus_unlink_irp(irp);
  return IoSetCancelRoutine(irp, NULL) || irp->Tail.Overlay.DriverContext[VBUS_CTX_LEFT];
}

BOOLEAN vbus_queue_cancellable_locked(IRP* irp, LIST_ENTRY* list, DRIVER_CANCEL* routine) {
  irp->Tail.Overlay.DriverContext[VBUS_CTX_LEFT] = NULL;
  IoSetCancelRoutine(irp, routine);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL)) return FALSE;
  IoMarkIrpPending(irp);
  InsertTailList(list, &irp->Tail.Overlay.ListEntry);
  return TRUE;
}

void WINAPI vbus_cancel_queued(DEVICE_OBJECT* device, IRP* irp) {
  KIRQL irql;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&vbus.lock, &irql);
  if (vbus_irp_linked(irp)) vbus_unlink_irp(irp);
  KeReleaseSpinLock(&vbus.lock, irql);
  vbus_complete(irp, STATUS_CANCELLED, 0);
}

void vbus_take_matching_locked(LIST_ENTRY* list, BOOLEAN (*match)(IRP*, const void*),
                               const void* key, LIST_ENTRY* out) {
  LIST_ENTRY* entry = list->Flink;
  while (entry != list) {
    IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    entry = entry->Flink;
    if (!match(irp, key)) continue;
    if (!vbus_claim_locked(irp)) continue; /* its cancel routine completes it */
    InsertTailList(out, &irp->Tail.Overlay.ListEntry);
  }
}

void vbus_complete_list(LIST_ENTRY* list, NTSTATUS status, BOOLEAN keep_status) {
  while (!IsListEmpty(list)) {
    IRP* irp = CONTAINING_RECORD(RemoveHeadList(list), IRP, Tail.Overlay.ListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    if (!keep_status) {
      irp->IoStatus.Status = status;
      irp->IoStatus.Information = 0;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}
