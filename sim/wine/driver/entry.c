/* Driver entry, the dispatch table that routes each IRP by the kind of device it is for, and the
 * control device through which tests plug children and the host serves requests. */
#include "vbus.h"

/* Sets up the driver's shared state and routes its IRPs. DriverEntry prepares the lock, the lists
   and the control device; add_device later attaches the single bus device, without which plugging
   is refused. Each IRP then enters through dispatch, which picks a handler by the type at the head
   of the device extension and then by major function. Control requests go on to bus.c and
   forward.c, child requests to child.c and forward.c. */
struct vbus_state vbus;

/* Returns the status so that a handler can complete and return in one step. The IRP may be freed
   by then, so callers must not touch it afterwards. */
NTSTATUS vbus_complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS control_ioctl(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;

  switch (code) {
    case VBUS_IOCTL_PLUG:
    case VBUS_IOCTL_UNPLUG:
      /* Checked once for both, since vbus_plug and vbus_unplug read the whole serial
         unconditionally. The host requests check their own lengths. */
      if (in_length < sizeof(struct vbus_serial))
        return vbus_complete(irp, STATUS_INVALID_PARAMETER, 0);
      return code == VBUS_IOCTL_PLUG ? vbus_plug(irp) : vbus_unplug(irp);
    case VBUS_IOCTL_NEXT:
      return vbus_host_next(irp);
    case VBUS_IOCTL_COMPLETE:
      return vbus_host_complete(irp);
    case VBUS_IOCTL_FETCH:
      return vbus_host_fetch(irp);
    default:
      return vbus_complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

static NTSTATUS WINAPI dispatch(DEVICE_OBJECT* device, IRP* irp) {
  /* The three extension types begin with this struct, so the type can be read before the kind of
     device is known and the casts below hold. */
  struct vbus_common* common = device->DeviceExtension;
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);

  switch (common->type) {
    case VBUS_DEV_CONTROL:
      switch (stack->MajorFunction) {
        case IRP_MJ_CREATE:
          /* pump_locked adds 1 before it stamps a record, so the first one on a handle has
             sequence 1. */
          stack->FileObject->FsContext = NULL; /* the handle's record count, see forward.c */
          return vbus_complete(irp, STATUS_SUCCESS, 0);
        case IRP_MJ_CLOSE:
          return vbus_complete(irp, STATUS_SUCCESS, 0);
        case IRP_MJ_CLEANUP:
          /* Cleanup comes when the last handle closes, while requests may still be pending. Close
             waits for those, so a host's NEXT requests must be ended here. */
          vbus_host_cleanup(stack->FileObject);
          return vbus_complete(irp, STATUS_SUCCESS, 0);
        case IRP_MJ_DEVICE_CONTROL:
          return control_ioctl(irp);
        default:
          return vbus_complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
      }
    case VBUS_DEV_FDO:
      switch (stack->MajorFunction) {
        case IRP_MJ_PNP:
          return vbus_bus_pnp((struct vbus_fdo*)common, irp);
        case IRP_MJ_POWER:
          return vbus_bus_power((struct vbus_fdo*)common, irp);
        default:
          return vbus_complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
      }
    case VBUS_DEV_CHILD: {
      struct vbus_child* child = (struct vbus_child*)common;
      switch (stack->MajorFunction) {
        case IRP_MJ_PNP:
          return vbus_child_pnp(child, irp);
        case IRP_MJ_POWER: {
          /* A raw PDO is its own power policy owner; it agrees to every state. */
          NTSTATUS status = irp->IoStatus.Status;
          /* Other power minors keep the status they arrived with. The child is the bottom of its
             stack, so the IRP is completed, not passed down. */
          if (stack->MinorFunction == IRP_MN_SET_POWER ||
              stack->MinorFunction == IRP_MN_QUERY_POWER)
            status = STATUS_SUCCESS;
          PoStartNextPowerIrp(irp);
          return vbus_complete(irp, status, irp->IoStatus.Information);
        }
        case IRP_MJ_CREATE:
          return vbus_child_create(child, irp);
        case IRP_MJ_CLOSE:
          return vbus_child_close(child, irp);
        case IRP_MJ_CLEANUP:
          vbus_cleanup_file_requests(stack->FileObject);
          return vbus_complete(irp, STATUS_SUCCESS, 0);
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
        case IRP_MJ_DEVICE_CONTROL:
          return vbus_forward(child, irp);
        default:
          return vbus_complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
      }
    }
  }
  return vbus_complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS WINAPI add_device(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
  DEVICE_OBJECT* device;
  struct vbus_fdo* fdo;
  NTSTATUS status;

  if (vbus.fdo) return STATUS_DEVICE_ALREADY_ATTACHED; /* one bus per driver */

  status = IoCreateDevice(driver, sizeof(*fdo), NULL, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  fdo = device->DeviceExtension;
  RtlZeroMemory(fdo, sizeof(*fdo));
  fdo->common.type = VBUS_DEV_FDO;
  fdo->pdo = pdo;
  fdo->lower = IoAttachDeviceToDeviceStack(device, pdo);
  /* Without a lower device there is nowhere to pass IRPs, so the new device is dropped again. */
  if (!fdo->lower) {
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  /* Set only once attached, because vbus_plug takes a non-null vbus.fdo to mean the bus can be
     used. */
  vbus.fdo = device;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

static void WINAPI unload(DRIVER_OBJECT* driver) {
  UNICODE_STRING link;
  (void)driver;
  /* Notices that no host collected are still in pool memory, which unloading does not free. */
  vbus_drain_notices();
  RtlInitUnicodeString(&link, VBUS_CONTROL_LINK_NAME);
  IoDeleteSymbolicLink(&link);
  if (vbus.control) IoDeleteDevice(vbus.control);
  vbus.control = NULL;
}

NTSTATUS WINAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry) {
  UNICODE_STRING name, link;
  struct vbus_common* common;
  NTSTATUS status;
  int i;

  (void)registry;
  RtlZeroMemory(&vbus, sizeof(vbus));
  /* Zeroing is not enough for the list heads: an empty list points to itself, and IsListEmpty
     tests for that. */
  KeInitializeSpinLock(&vbus.lock);
  InitializeListHead(&vbus.waiting);
  InitializeListHead(&vbus.handed);
  InitializeListHead(&vbus.host_irps);
  InitializeListHead(&vbus.notices);
  InitializeListHead(&vbus.waiters);
  /* Id 0 stays free: arrival and removal notices carry it, and vbus_host_complete rejects a reply
     to it. */
  vbus.next_id = 1;

  /* The table has IRP_MJ_MAXIMUM_FUNCTION + 1 entries, hence the inclusive bound. */
  for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = dispatch;
  driver->DriverExtension->AddDevice = add_device;
  driver->DriverUnload = unload;

  RtlInitUnicodeString(&name, VBUS_CONTROL_DEVICE_NAME);
  status =
      IoCreateDevice(driver, sizeof(*common), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &vbus.control);
  if (!NT_SUCCESS(status)) return status;
  common = vbus.control->DeviceExtension;
  /* Set before the device can be opened, as dispatch relies on it from the first IRP. */
  common->type = VBUS_DEV_CONTROL;
  vbus.control->Flags |= DO_BUFFERED_IO;

  RtlInitUnicodeString(&link, VBUS_CONTROL_LINK_NAME);
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    /* Unload is not called after a failed DriverEntry, so the device has to be deleted here. */
    IoDeleteDevice(vbus.control);
    vbus.control = NULL;
    return status;
  }
  vbus.control->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}
