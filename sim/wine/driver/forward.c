/* The inverted call: requests on children are queued and handed to the user-mode host through
 * its pending NEXT requests; the host answers with COMPLETE.
 *
 * Cancellation: a request no host has seen ends at once. One a host holds stays pending and the
 * host gets a CANCEL notice; it ends the request with its reply, cancelled or (like a device that
 * finishes anyway) normally. Removal of the child, or the host closing its handle, ends requests
 * here; a host that held one gets an ABORTED notice. Ownership rules: irp_queue.c. */
#include "vbus.h"

/* DriverContext slots of a forwarded IRP. */
#define CTX_ID 0    /* request id (fits a pointer on x64) */
#define CTX_CHILD 1 /* struct vbus_child* */
#define CTX_HOST 2  /* FILE_OBJECT* of the host that holds it; NULL while waiting */

static uint64_t irp_id(IRP* irp) {
  return (uint64_t)(ULONG_PTR)irp->Tail.Overlay.DriverContext[CTX_ID];
}
static struct vbus_child* irp_child(IRP* irp) {
  return irp->Tail.Overlay.DriverContext[CTX_CHILD];
}

static void copy_serial(char* to, const char* from) {
  int i;
  for (i = 0; i < VBUS_SERIAL_SIZE - 1 && from[i]; ++i) to[i] = from[i];
  for (; i < VBUS_SERIAL_SIZE; ++i) to[i] = 0;
}

/* Called with the lock held; allocation from non-paged pool is fine at that level. FALSE when
 * there was no memory for it. */
static BOOLEAN post_notice_locked(uint32_t kind, uint64_t id, const char* serial) {
  struct vbus_notice* notice = ExAllocatePoolWithTag(NonPagedPool, sizeof(*notice), VBUS_POOL_TAG);
  if (!notice) return FALSE;
  RtlZeroMemory(notice, sizeof(*notice));
  notice->request.id = id;
  notice->request.kind = kind;
  copy_serial(notice->request.serial, serial);
  InsertTailList(&vbus.notices, &notice->entry);
  return TRUE;
}

/* Input bytes of a forwarded request and their count. */
static const unsigned char* irp_input(IRP* irp, ULONG* length) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_WRITE:
      *length = stack->Parameters.Write.Length;
      return irp->AssociatedIrp.SystemBuffer;
    case IRP_MJ_DEVICE_CONTROL:
      *length = stack->Parameters.DeviceIoControl.InputBufferLength;
      return irp->AssociatedIrp.SystemBuffer;
    default:
      *length = 0;
      return NULL;
  }
}

/* Room for the host's answer in a forwarded request. */
static ULONG irp_output_length(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_READ:
      return stack->Parameters.Read.Length;
    case IRP_MJ_DEVICE_CONTROL:
      return stack->Parameters.DeviceIoControl.OutputBufferLength;
    default:
      return 0;
  }
}

/* Fills a host's NEXT buffer from a forwarded IRP; returns the bytes written. Lock held. */
static ULONG describe(IRP* irp, IRP* host) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  ULONG room = IoGetCurrentIrpStackLocation(host)->Parameters.DeviceIoControl.OutputBufferLength -
               sizeof(struct vbus_request);
  struct vbus_request* request = host->AssociatedIrp.SystemBuffer;
  const unsigned char* input;
  ULONG in_length;

  RtlZeroMemory(request, sizeof(*request));
  request->id = irp_id(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_WRITE:
      request->kind = VBUS_KIND_WRITE;
      break;
    case IRP_MJ_READ:
      request->kind = VBUS_KIND_READ;
      break;
    default:
      request->kind = VBUS_KIND_CONTROL;
      request->code = stack->Parameters.DeviceIoControl.IoControlCode;
      break;
  }
  input = irp_input(irp, &in_length);
  request->in_length = in_length;
  request->out_length = irp_output_length(irp);
  request->data_length = in_length < room ? in_length : room;
  if (input && request->data_length) RtlCopyMemory(request + 1, input, request->data_length);
  copy_serial(request->serial, irp_child(irp)->serial);
  return sizeof(*request) + request->data_length;
}

/* Matches pending NEXT requests with notices and waiting IRPs. Lock held; the NEXT requests
 * to complete go to `done`, with their byte counts already set. */
static void pump_locked(LIST_ENTRY* done) {
  while (!IsListEmpty(&vbus.host_irps) &&
         (!IsListEmpty(&vbus.notices) || !IsListEmpty(&vbus.waiting))) {
    IRP* host = CONTAINING_RECORD(vbus.host_irps.Flink, IRP, Tail.Overlay.ListEntry);
    if (!vbus_claim_locked(host)) continue; /* being cancelled; its routine completes it */

    if (!IsListEmpty(&vbus.notices)) {
      struct vbus_notice* notice =
          CONTAINING_RECORD(RemoveHeadList(&vbus.notices), struct vbus_notice, entry);
      RtlCopyMemory(host->AssociatedIrp.SystemBuffer, &notice->request, sizeof(notice->request));
      ExFreePoolWithTag(notice, VBUS_POOL_TAG);
      host->IoStatus.Information = sizeof(struct vbus_request);
    } else {
      IRP* irp = CONTAINING_RECORD(vbus.waiting.Flink, IRP, Tail.Overlay.ListEntry);
      vbus_unlink_irp(irp);
      irp->Tail.Overlay.DriverContext[CTX_HOST] = IoGetCurrentIrpStackLocation(host)->FileObject;
      InsertTailList(&vbus.handed, &irp->Tail.Overlay.ListEntry);
      host->IoStatus.Information = describe(irp, host);
    }
    /* The host's handle counts the records it was given (FsContext is ours on this device). */
    {
      FILE_OBJECT* file = IoGetCurrentIrpStackLocation(host)->FileObject;
      ULONG_PTR sequence = (ULONG_PTR)file->FsContext + 1;
      file->FsContext = (void*)sequence;
      ((struct vbus_request*)host->AssociatedIrp.SystemBuffer)->sequence = (uint32_t)sequence;
    }
    host->IoStatus.Status = STATUS_SUCCESS;
    InsertTailList(done, &host->Tail.Overlay.ListEntry);
  }
}

static void pump(void) {
  LIST_ENTRY done;
  KIRQL irql;
  InitializeListHead(&done);
  KeAcquireSpinLock(&vbus.lock, &irql);
  pump_locked(&done);
  KeReleaseSpinLock(&vbus.lock, irql);
  vbus_complete_list(&done, STATUS_SUCCESS, TRUE);
}

static void WINAPI cancel_forwarded(DEVICE_OBJECT* device, IRP* irp) {
  BOOLEAN left = FALSE;
  KIRQL irql;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);

  KeAcquireSpinLock(&vbus.lock, &irql);
  if (vbus_irp_linked(irp) && irp->Tail.Overlay.DriverContext[CTX_HOST] &&
      post_notice_locked(VBUS_KIND_CANCEL, irp_id(irp), irp_child(irp)->serial)) {
    /* The host holds it: it decides how the request ends. */
    irp->Tail.Overlay.DriverContext[VBUS_CTX_LEFT] = (void*)1;
    left = TRUE;
  } else if (vbus_irp_linked(irp)) {
    vbus_unlink_irp(irp);
  }
  KeReleaseSpinLock(&vbus.lock, irql);

  if (!left) vbus_complete(irp, STATUS_CANCELLED, 0);
  pump();
}

NTSTATUS vbus_forward(struct vbus_child* child, IRP* irp) {
  KIRQL irql;
  BOOLEAN queued = FALSE;
  BOOLEAN gone;

  irp->Tail.Overlay.DriverContext[CTX_CHILD] = child;
  irp->Tail.Overlay.DriverContext[CTX_HOST] = NULL;
  KeAcquireSpinLock(&vbus.lock, &irql);
  gone = child->gone;
  if (!gone && child->owner != IoGetCurrentIrpStackLocation(irp)->FileObject) {
    KeReleaseSpinLock(&vbus.lock, irql);
    return vbus_complete(irp, STATUS_ACCESS_DENIED, 0); /* a second handle, see child.c */
  }
  if (!gone) {
    irp->Tail.Overlay.DriverContext[CTX_ID] = (void*)(ULONG_PTR)vbus.next_id++;
    queued = vbus_queue_cancellable_locked(irp, &vbus.waiting, cancel_forwarded);
  }
  KeReleaseSpinLock(&vbus.lock, irql);

  if (gone) return vbus_complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  if (!queued) return vbus_complete(irp, STATUS_CANCELLED, 0);
  pump();
  return STATUS_PENDING;
}

NTSTATUS vbus_host_next(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  KIRQL irql;
  BOOLEAN queued;

  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(struct vbus_request))
    return vbus_complete(irp, STATUS_BUFFER_TOO_SMALL, 0);

  KeAcquireSpinLock(&vbus.lock, &irql);
  queued = vbus_queue_cancellable_locked(irp, &vbus.host_irps, vbus_cancel_queued);
  KeReleaseSpinLock(&vbus.lock, irql);
  if (!queued) return vbus_complete(irp, STATUS_CANCELLED, 0);
  pump();
  return STATUS_PENDING;
}

/* The handed IRP with this id, or NULL. Lock held. */
static IRP* find_handed_locked(uint64_t id) {
  LIST_ENTRY* entry;
  for (entry = vbus.handed.Flink; entry != &vbus.handed; entry = entry->Flink) {
    IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (irp_id(irp) == id) return irp;
  }
  return NULL;
}

NTSTATUS vbus_host_complete(IRP* host) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(host);
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  const struct vbus_reply* reply = host->AssociatedIrp.SystemBuffer;
  const unsigned char* data = (const unsigned char*)(reply + 1);
  ULONG room, information;
  IRP* irp;
  KIRQL irql;
  NTSTATUS status = STATUS_SUCCESS;

  if (in_length < sizeof(*reply) || reply->data_length > in_length - sizeof(*reply) ||
      reply->id == 0)
    return vbus_complete(host, STATUS_INVALID_PARAMETER, 0);

  KeAcquireSpinLock(&vbus.lock, &irql);
  irp = find_handed_locked(reply->id);
  if (!irp) {
    KeReleaseSpinLock(&vbus.lock, irql);
    return vbus_complete(host, STATUS_NOT_FOUND, 0); /* cancelled or failed meanwhile */
  }
  room = irp_output_length(irp);
  if (reply->offset > room || reply->data_length > room - reply->offset) {
    status = STATUS_BUFFER_OVERFLOW;
  } else if (reply->data_length) {
    RtlCopyMemory((unsigned char*)irp->AssociatedIrp.SystemBuffer + reply->offset, data,
                  reply->data_length);
  }
  if (!NT_SUCCESS(status) || (reply->flags & VBUS_REPLY_PARTIAL)) {
    KeReleaseSpinLock(&vbus.lock, irql);
    return vbus_complete(host, status, 0);
  }
  if (!vbus_claim_locked(irp)) irp = NULL; /* its cancel routine has it now */
  KeReleaseSpinLock(&vbus.lock, irql);
  if (!irp) return vbus_complete(host, STATUS_NOT_FOUND, 0);

  /* A count without a buffer is how control requests report numbers; with a buffer the count
   * must not claim more than it holds. */
  information = reply->information;
  if (room && information > room) information = room;
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE) {
    ULONG written;
    irp_input(irp, &written);
    if (information > written) information = written;
  }
  vbus_complete(irp, reply->status, NT_ERROR(reply->status) ? 0 : information);
  return vbus_complete(host, STATUS_SUCCESS, 0);
}

NTSTATUS vbus_host_fetch(IRP* host) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(host);
  const struct vbus_fetch* fetch = host->AssociatedIrp.SystemBuffer;
  ULONG out_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG in_length, count = 0;
  const unsigned char* input;
  NTSTATUS status = STATUS_SUCCESS;
  IRP* irp;
  KIRQL irql;
  uint64_t id;
  uint32_t offset;

  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(*fetch))
    return vbus_complete(host, STATUS_INVALID_PARAMETER, 0);
  id = fetch->id; /* the same buffer receives the output */
  offset = fetch->offset;

  KeAcquireSpinLock(&vbus.lock, &irql);
  irp = find_handed_locked(id);
  if (!irp) {
    status = STATUS_NOT_FOUND;
  } else {
    input = irp_input(irp, &in_length);
    if (offset > in_length) {
      status = STATUS_INVALID_PARAMETER;
    } else {
      count = in_length - offset < out_length ? in_length - offset : out_length;
      if (count) RtlCopyMemory(host->AssociatedIrp.SystemBuffer, input + offset, count);
    }
  }
  KeReleaseSpinLock(&vbus.lock, irql);
  return vbus_complete(host, status, count);
}

static BOOLEAN of_child(IRP* irp, const void* child) {
  return irp_child(irp) == child;
}

/* Like vbus_take_matching_locked, and a host that held a taken request hears it ended. */
static void take_failing_locked(LIST_ENTRY* list, BOOLEAN (*match)(IRP*, const void*),
                                const void* key, LIST_ENTRY* out) {
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  vbus_take_matching_locked(list, match, key, &taken);
  while (!IsListEmpty(&taken)) {
    IRP* irp = CONTAINING_RECORD(RemoveHeadList(&taken), IRP, Tail.Overlay.ListEntry);
    if (irp->Tail.Overlay.DriverContext[CTX_HOST])
      post_notice_locked(VBUS_KIND_ABORTED, irp_id(irp), irp_child(irp)->serial);
    InsertTailList(out, &irp->Tail.Overlay.ListEntry);
  }
}
static BOOLEAN held_by(IRP* irp, const void* file) {
  return irp->Tail.Overlay.DriverContext[CTX_HOST] == file;
}

void vbus_fail_child_requests(struct vbus_child* child) {
  LIST_ENTRY failed;
  KIRQL irql;
  InitializeListHead(&failed);
  KeAcquireSpinLock(&vbus.lock, &irql);
  take_failing_locked(&vbus.waiting, of_child, child, &failed);
  take_failing_locked(&vbus.handed, of_child, child, &failed);
  KeReleaseSpinLock(&vbus.lock, irql);
  vbus_complete_list(&failed, STATUS_DEVICE_NOT_CONNECTED, FALSE);
  pump();
}

static BOOLEAN issued_on(IRP* irp, const void* file) {
  return IoGetCurrentIrpStackLocation(irp)->FileObject == file;
}

/* The adapter's handle is being closed: its requests end here, as the system expects of a
 * driver at cleanup. */
void vbus_cleanup_file_requests(FILE_OBJECT* file) {
  LIST_ENTRY ended;
  KIRQL irql;
  InitializeListHead(&ended);
  KeAcquireSpinLock(&vbus.lock, &irql);
  take_failing_locked(&vbus.waiting, issued_on, file, &ended);
  take_failing_locked(&vbus.handed, issued_on, file, &ended);
  KeReleaseSpinLock(&vbus.lock, irql);
  vbus_complete_list(&ended, STATUS_CANCELLED, FALSE);
  pump();
}

/* A host closed its handle: its NEXT requests end, and requests it held fail, since no one
 * else knows their state. */
void vbus_host_cleanup(FILE_OBJECT* file) {
  LIST_ENTRY hosts, failed;
  KIRQL irql;
  InitializeListHead(&hosts);
  InitializeListHead(&failed);
  KeAcquireSpinLock(&vbus.lock, &irql);
  vbus_take_matching_locked(&vbus.host_irps, issued_on, file, &hosts);
  vbus_take_matching_locked(&vbus.handed, held_by, file, &failed);
  KeReleaseSpinLock(&vbus.lock, irql);
  vbus_complete_list(&hosts, STATUS_CANCELLED, FALSE);
  vbus_complete_list(&failed, STATUS_DEVICE_NOT_CONNECTED, FALSE);
}

void vbus_post_notice(uint32_t kind, const char* serial) {
  KIRQL irql;
  KeAcquireSpinLock(&vbus.lock, &irql);
  post_notice_locked(kind, 0, serial);
  KeReleaseSpinLock(&vbus.lock, irql);
  pump();
}

void vbus_drain_notices(void) {
  while (!IsListEmpty(&vbus.notices)) {
    struct vbus_notice* notice =
        CONTAINING_RECORD(RemoveHeadList(&vbus.notices), struct vbus_notice, entry);
    ExFreePoolWithTag(notice, VBUS_POOL_TAG);
  }
}
