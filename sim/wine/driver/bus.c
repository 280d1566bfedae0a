/* The bus itself: the function device on the root device, its PnP and power requests, the
 * BusRelations answer, and plugging and unplugging children on request. */
#include "vbus.h"

/* Runs the bus end of the device stack: PnP and power IRPs for the function device, and the plug
   and unplug requests that control_ioctl hands over. Plug and unplug change vbus.children under
   vbus.lock, then make the PnP manager ask for BusRelations again; the child's start or removal
   that follows wakes the waiting request. An accepted request therefore returns STATUS_PENDING and
   ends later, from child.c or from the removal of the bus. */
static NTSTATUS WINAPI signal_event(DEVICE_OBJECT* device, IRP* irp, void* context) {
  (void)device;
  (void)irp;
  KeSetEvent((KEVENT*)context, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Sends the IRP down and waits for it, so this driver can finish it after the lower device. */
static NTSTATUS forward_and_wait(struct vbus_fdo* fdo, IRP* irp) {
  KEVENT done;
  NTSTATUS status;

  KeInitializeEvent(&done, NotificationEvent, FALSE);
  /* Copied rather than skipped: the completion routine is stored in the next stack location, and
     after a skip that would be this driver's own. */
  IoCopyCurrentIrpStackLocationToNext(irp);
  /* Invoked on success, error and cancel alike, so the wait cannot miss an outcome.
     STATUS_MORE_PROCESSING_REQUIRED from signal_event stops completion there, so the caller owns
     the IRP again and must complete it. */
  IoSetCompletionRoutine(irp, signal_event, &done, TRUE, TRUE, TRUE);
  status = IoCallDriver(fdo->lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    status = irp->IoStatus.Status;
  }
  return status;
}

static NTSTATUS pass_down(struct vbus_fdo* fdo, IRP* irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(fdo->lower, irp);
}

/* The children still reported present, each referenced for the PnP manager. */
static NTSTATUS bus_relations(IRP* irp) {
  DEVICE_RELATIONS* relations;
  KIRQL irql;
  ULONG count = 0, size;
  int i;

  if (irp->IoStatus.Information) return STATUS_SUCCESS; /* someone above answered already */

  /* DEVICE_RELATIONS already contains one object pointer, so this leaves room for all slots plus
     one and the loop cannot overrun it. */
  size = sizeof(DEVICE_RELATIONS) + VBUS_MAX_CHILDREN * sizeof(DEVICE_OBJECT*);
  relations = ExAllocatePoolWithTag(PagedPool, size, VBUS_POOL_TAG);
  if (!relations) return STATUS_INSUFFICIENT_RESOURCES;

  KeAcquireSpinLock(&vbus.lock, &irql);
  for (i = 0; i < VBUS_MAX_CHILDREN; ++i) {
    struct vbus_child* child = vbus.children[i];
    /* An unplugged child keeps its slot until its removal IRP; its absence from this list is what
       makes the PnP manager send that IRP. */
    if (child && child->present) {
      ObReferenceObject(child->self);
      relations->Objects[count++] = child->self;
    }
  }
  KeReleaseSpinLock(&vbus.lock, irql);

  relations->Count = count;
  irp->IoStatus.Information = (ULONG_PTR)relations;
  return STATUS_SUCCESS;
}

NTSTATUS vbus_bus_pnp(struct vbus_fdo* fdo, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  int i;

  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = forward_and_wait(fdo, irp);
      return vbus_complete(irp, status, irp->IoStatus.Information);

    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (stack->Parameters.QueryDeviceRelations.Type != BusRelations) break;
      status = bus_relations(irp);
      /* A failed answer ends the query here; a good one travels on down with the list in
         Information and a success status. */
      if (!NT_SUCCESS(status)) return vbus_complete(irp, status, 0);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;

    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;

    case IRP_MN_REMOVE_DEVICE: {
      DEVICE_OBJECT* self = vbus.fdo;
      DEVICE_OBJECT* lower = fdo->lower;
      /* The bus goes: its children go with it, whether or not they were unplugged. */
      for (i = 0; i < VBUS_MAX_CHILDREN; ++i) {
        struct vbus_child* child = vbus.children[i];
        if (!child) continue;
        vbus.children[i] = NULL;
        /* Requests go first: they point to the child, and the ABORTED notice for a host copies the
           serial from it. */
        vbus_fail_child_requests(child);
        vbus_child_delete(child);
        /* A plug still waiting for this child to start fails, while a waiting unplug has got what
           it asked for. The child may be deleted by now, so the pointer serves only as a key. */
        vbus_wake(child, VBUS_WAIT_PLUG, STATUS_NO_SUCH_DEVICE);
        vbus_wake(child, VBUS_WAIT_UNPLUG, STATUS_SUCCESS);
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(lower, irp);
      /* From here vbus_plug and vbus_unplug answer STATUS_DEVICE_NOT_READY, and add_device accepts
         a new bus. */
      vbus.fdo = NULL;
      IoDetachDevice(lower);
      /* Last, because fdo is the extension of this device and is freed with it. */
      IoDeleteDevice(self);
      return status;
    }
  }
  return pass_down(fdo, irp);
}

NTSTATUS vbus_bus_power(struct vbus_fdo* fdo, IRP* irp) {
  /* Must come before the skip, while the current stack location is still this driver's. */
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(fdo->lower, irp);
}

/* Instance IDs end up in registry keys and device paths: keep them to a safe alphabet. */
static BOOLEAN serial_ok(const struct vbus_serial* serial) {
  int i;
  for (i = 0; i < VBUS_SERIAL_SIZE; ++i) {
    char c = serial->text[i];
    /* The first terminator decides: "A-1" passes at i = 3, an empty text fails at i = 0. */
    if (c == 0) return i > 0;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return FALSE;
  }
  return FALSE; /* no terminator */
}

static BOOLEAN same_serial(const char* a, const char* b) {
  int i;
  for (i = 0; i < VBUS_SERIAL_SIZE; ++i) {
    char x = a[i], y = b[i];
    /* Folding ASCII letters is enough, since serial_ok admits no others: 'a' (97) becomes 'A'
       (65). */
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return FALSE;
    if (x == 0) return TRUE;
  }
  return TRUE;
}

/* A present child with this serial, compared without case because the PnP manager folds it. */
static int find_child(const char* serial) {
  int i;
  for (i = 0; i < VBUS_MAX_CHILDREN; ++i) {
    struct vbus_child* child = vbus.children[i];
    /* Callers hold vbus.lock, and the index is good only that long. A child unplugged but not yet
       removed is passed over, so its serial can be plugged again at once. */
    if (child && child->present && same_serial(child->serial, serial)) return i;
  }
  return -1;
}

static void invalidate_bus(void) {
  /* The query must name the PDO under the bus, not the function device. Callers check vbus.fdo
     beforehand. */
  IoInvalidateDeviceRelations(((struct vbus_fdo*)vbus.fdo->DeviceExtension)->pdo, BusRelations);
}

NTSTATUS vbus_plug(IRP* irp) {
  const struct vbus_serial* serial = irp->AssociatedIrp.SystemBuffer;
  const struct vbus_plug* plug = irp->AssociatedIrp.SystemBuffer;
  ULONG in_length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
  /* A caller may send just a serial; the product is then 0, which selects VBUS_PRODUCT_ID_ADAPTER
     below. */
  uint32_t product = in_length >= sizeof(*plug) ? plug->product_id : 0;
  DEVICE_OBJECT* device;
  struct vbus_child* child;
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;
  int i, slot = -1;

  /* usb_id prints four hex digits, so 0x12345 would otherwise show up as 2345. */
  if (!serial_ok(serial) || product > 0xFFFF)
    return vbus_complete(irp, STATUS_INVALID_PARAMETER, 0);
  if (!vbus.fdo) return vbus_complete(irp, STATUS_DEVICE_NOT_READY, 0);

  /* Created before the lock is taken, because IoCreateDevice may not be called at the raised IRQL
     of a spin lock. A plug refused later has to delete it again. */
  status = IoCreateDevice(vbus.control->DriverObject, sizeof(*child), NULL, FILE_DEVICE_UNKNOWN,
                          FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
  if (!NT_SUCCESS(status)) return vbus_complete(irp, status, 0);
  child = device->DeviceExtension;
  RtlZeroMemory(child, sizeof(*child));
  child->common.type = VBUS_DEV_CHILD;
  child->self = device;
  child->present = TRUE;
  child->product_id = product ? product : VBUS_PRODUCT_ID_ADAPTER;
  for (i = 0; i < VBUS_SERIAL_SIZE; ++i) {
    child->serial[i] = serial->text[i];
    child->serial_w[i] = (WCHAR)(unsigned char)serial->text[i];
  }
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;

  KeAcquireSpinLock(&vbus.lock, &irql);
  /* Serial check and slot claim share one hold of the lock, so two plugs of the same serial cannot
     both succeed. */
  if (find_child(child->serial) >= 0) {
    status = STATUS_OBJECT_NAME_COLLISION;
  } else {
    for (i = 0; i < VBUS_MAX_CHILDREN && slot < 0; ++i)
      if (!vbus.children[i]) slot = i;
    /* The waiter is registered before the child is published in its slot, so a start cannot come
       too early to wake it. */
    if (slot < 0)
      status = STATUS_INSUFFICIENT_RESOURCES;
    else if (!vbus_wait_locked(irp, child, VBUS_WAIT_PLUG))
      status = STATUS_CANCELLED;
    else
      vbus.children[slot] = child;
  }
  KeReleaseSpinLock(&vbus.lock, irql);

  if (!NT_SUCCESS(status)) {
    /* The child never reached a slot and no ARRIVAL was posted, so a plain delete does, without
       the REMOVAL notice of vbus_child_delete. */
    IoDeleteDevice(device);
    return vbus_complete(irp, status, 0);
  }
  /* Before the PnP manager hears of it, so the host knows the serial before any request. */
  vbus_post_notice(VBUS_KIND_ARRIVAL, child->serial);
  invalidate_bus();
  return STATUS_PENDING;
}

NTSTATUS vbus_unplug(IRP* irp) {
  const struct vbus_serial* serial = irp->AssociatedIrp.SystemBuffer;
  struct vbus_child* child = NULL;
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;
  int slot;

  if (!serial_ok(serial)) return vbus_complete(irp, STATUS_INVALID_PARAMETER, 0);
  if (!vbus.fdo) return vbus_complete(irp, STATUS_DEVICE_NOT_READY, 0);

  KeAcquireSpinLock(&vbus.lock, &irql);
  slot = find_child(serial->text);
  if (slot < 0) {
    status = STATUS_NOT_FOUND;
  } else if (!vbus_wait_locked(irp, vbus.children[slot], VBUS_WAIT_UNPLUG)) {
    status = STATUS_CANCELLED;
  } else {
    child = vbus.children[slot];
    /* Clearing present hides the child from bus_relations and find_child; setting gone makes new
       opens and requests fail. The slot itself is cleared by the child's removal IRP, which looks
       at present. */
    child->present = FALSE;
    child->gone = TRUE;
  }
  KeReleaseSpinLock(&vbus.lock, irql);
  if (!child) return vbus_complete(irp, status, 0);

  /* Requests fail now rather than at the removal IRP, which the PnP manager may defer. */
  vbus_fail_child_requests(child);
  invalidate_bus();
  return STATUS_PENDING;
}
