// Adapter.cs - one opened adapter, every per-device export as a method taking spans and
// returning arrays and values.
//
// Each Adapter holds a lock around every call, so one Adapter shared between threads never
// interleaves the packets of two calls (the C API leaves that to the caller). The lock is the
// object's monitor, which is re-entrant: Exclusive runs a sequence of calls under it.
using System;
using System.Runtime.InteropServices;
using Zorbelt.Native;

namespace Zorbelt
{
    public enum VersionType : byte { Library = 0, Driver = 1, Firmware2 = 2, Firmware3 = 3 }

    public sealed class Adapter : IDisposable
    {
        public const int MaxCommandBytes = 56;  // what an SPI read or write request holds
        public const uint DefaultTimeoutMs = 1000;

        readonly object gate = new object();
        byte index;

        /// <summary>Opens the first adapter that is present and not open.</summary>
        public Adapter()
        {
            index = NativeMethods.Zorbelt_OpenDevice();
            if (index == NativeMethods.InvalidDeviceIndex) throw LastError.Failure("Zorbelt_OpenDevice");
        }

        /// <summary>Opens the adapter whose serial number is exactly <paramref name="serial"/>,
        /// as Zorbelt_GetSerialNo reports it (upper case, up to 8 characters). One that no
        /// adapter present has throws <see cref="ZorbeltNoSuchAdapterException"/>.</summary>
        public Adapter(string serial)
        {
            if (serial == null) throw new ArgumentNullException(nameof(serial));
            if (serial.Length == 0)
                throw new ArgumentException("an empty serial number matches every adapter", nameof(serial));
            const string export = "Zorbelt_OpenDeviceByNumber";
            int slot = -1;
            for (byte i = 0; i < Library.SlotCount && slot < 0; ++i)
                if (Library.SlotOf(i, out string s) != SlotState.NotPresent && s == serial) slot = i;
            if (slot < 0) throw new ZorbeltNoSuchAdapterException(serial);
            // The library matches any part of a device path; the serial number follows the
            // product ID, so this text finds the slot whose serial starts with it.
            index = NativeMethods.Zorbelt_OpenDeviceByNumber("PID_8001#" + serial);
            if (index == NativeMethods.InvalidDeviceIndex) throw LastError.Failure(export);
            if (Library.SlotOf(index, out string opened) == SlotState.NotPresent || opened != serial)
            {
                // Another slot's path held the text too, and came first in the table: the slots
                // changed meanwhile, and the adapter asked for is no longer where it was.
                NativeMethods.Zorbelt_CloseDevice(index);
                index = NativeMethods.InvalidDeviceIndex;
                throw new ZorbeltNoSuchAdapterException(serial);
            }
        }

        ~Adapter() => CloseSlot();

        /// <summary>Closes the adapter; the object is then disposed.</summary>
        public void Dispose()
        {
            lock (gate) CloseSlot();  // not while another thread is mid-exchange
            GC.SuppressFinalize(this);
        }

        void CloseSlot()
        {
            if (index == NativeMethods.InvalidDeviceIndex) return;
            NativeMethods.Zorbelt_CloseDevice(index);
            index = NativeMethods.InvalidDeviceIndex;
        }

        /// <summary>The adapter's slot, 0 to 9.</summary>
        public byte Index { get { lock (gate) return Opened(); } }

        public string Serial
        {
            get
            {
                lock (gate)
                {
                    if (Library.SlotOf(Opened(), out string serial) == SlotState.NotPresent)
                        throw LastError.Failure("Zorbelt_GetSerialNo");
                    return serial;
                }
            }
        }

        /// <summary>Runs <paramref name="work"/> with this adapter's lock held, so that a
        /// sequence of calls (a flash program and its status polls, say) is not interleaved with
        /// other threads' calls.</summary>
        public T Exclusive<T>(Func<Adapter, T> work)
        {
            lock (gate)
            {
                Opened();
                return work(this);
            }
        }

        public void Exclusive(Action<Adapter> work) => Exclusive<object>(a => { work(a); return null; });

        /// <summary>Brings the adapter back in step after a failed exchange: the driver empties
        /// the pipe both ways.</summary>
        public void Reset()
        {
            Run("Zorbelt_ResetDevice", i => NativeMethods.Zorbelt_ResetDevice(i));
        }

        // --- SPI
        /// <summary>The 12-byte SPI settings in force.</summary>
        public byte[] SpiConfig()
        {
            var config = new SPIConfig(new byte[SPIConfig.Size]);
            Run("Zorbelt_SPIGetConfig", i => NativeMethods.Zorbelt_SPIGetConfig(i, ref config));
            return config.Bytes;
        }

        public void SetSpiConfig(ReadOnlySpan<byte> config)
        {
            var record = new SPIConfig(config.ToArray());
            Run("Zorbelt_SPISetConfig", i => NativeMethods.Zorbelt_SPISetConfig(i, ref record));
        }

        /// <summary>Sends <paramref name="command"/>, then reads <paramref name="length"/> bytes.</summary>
        public byte[] SpiRead(ReadOnlySpan<byte> command, int length, uint timeoutMs = DefaultTimeoutMs)
        {
            if (length < 0) throw new ArgumentOutOfRangeException(nameof(length));
            var data = new byte[length];
            SpiReadInto(command, data, timeoutMs);
            return data;
        }

        public void SpiReadInto(ReadOnlySpan<byte> command, Span<byte> data, uint timeoutMs = DefaultTimeoutMs)
        {
            CheckCommand(command);
            lock (gate)
            {
                byte i = Opened();
                Check("Zorbelt_SPIRead", NativeMethods.Zorbelt_SPIRead(i, ref First(command),
                    (byte)command.Length, ref MemoryMarshal.GetReference(data), (uint)data.Length, timeoutMs),
                    data.Length);
            }
        }

        /// <summary>Sends <paramref name="command"/>, then <paramref name="data"/> (nothing after
        /// the command when it is empty).</summary>
        public void SpiWrite(ReadOnlySpan<byte> command, ReadOnlySpan<byte> data = default(ReadOnlySpan<byte>),
                             uint timeoutMs = DefaultTimeoutMs)
        {
            CheckCommand(command);
            lock (gate)
            {
                byte i = Opened();
                Check("Zorbelt_SPIWrite", NativeMethods.Zorbelt_SPIWrite(i, ref First(command),
                    (byte)command.Length, ref First(data), (uint)data.Length, timeoutMs));
            }
        }

        /// <summary>Full duplex: sends <paramref name="output"/> and returns as many bytes received.</summary>
        public byte[] SpiTransfer(ReadOnlySpan<byte> output, uint timeoutMs = DefaultTimeoutMs)
        {
            var input = new byte[output.Length];
            SpiTransfer(output, input, timeoutMs);
            return input;
        }

        public void SpiTransfer(ReadOnlySpan<byte> output, Span<byte> input, uint timeoutMs = DefaultTimeoutMs)
        {
            if (output.Length > ushort.MaxValue)
                throw new ArgumentException("an SPI exchange moves at most 65535 bytes", nameof(output));
            if (input.Length < output.Length)
                throw new ArgumentException("the input span is shorter than the output", nameof(input));
            lock (gate)
            {
                byte i = Opened();
                Check("Zorbelt_SPITransfer", NativeMethods.Zorbelt_SPITransfer(i, ref First(output),
                    ref MemoryMarshal.GetReference(input), (ushort)output.Length, timeoutMs),
                    output.Length);
            }
        }

        // --- GPIO
        public uint GpioConfig()
        {
            uint config = 0;
            Run("Zorbelt_GPIOGetConfig", i => NativeMethods.Zorbelt_GPIOGetConfig(i, ref config));
            return config;
        }

        public void SetGpioConfig(uint config) =>
            Run("Zorbelt_GPIOSetConfig", i => NativeMethods.Zorbelt_GPIOSetConfig(i, config));

        public void GpioWrite(byte first, byte second) =>
            Run("Zorbelt_GPIOWrite", i => NativeMethods.Zorbelt_GPIOWrite(i, first, second));

        public byte GpioRead()
        {
            byte value = 0;
            Run("Zorbelt_GPIORead", i => NativeMethods.Zorbelt_GPIORead(i, ref value));
            return value;
        }

        // --- Trigger and capture FIFO
        /// <summary>The 56-byte trigger settings; they can be given back to SetTriggerConfig as they are.</summary>
        public byte[] TriggerConfig()
        {
            var config = new TrigConfig(new byte[TrigConfig.Size]);
            Run("Zorbelt_TrigGetConfig", i => NativeMethods.Zorbelt_TrigGetConfig(i, ref config));
            return config.Bytes;
        }

        public void SetTriggerConfig(ReadOnlySpan<byte> config)
        {
            var record = new TrigConfig(config.ToArray());
            Run("Zorbelt_TrigSetConfig", i => NativeMethods.Zorbelt_TrigSetConfig(i, ref record));
        }

        public void EnableTrigger(bool on) =>
            Run("Zorbelt_EnableTrig", i => NativeMethods.Zorbelt_EnableTrig(i, on ? (byte)1 : (byte)0));

        public void InitFifo() => Run("Zorbelt_InitFIFO", i => NativeMethods.Zorbelt_InitFIFO(i));

        /// <summary>The number of bytes waiting in the capture FIFO.</summary>
        public uint FifoLeft()
        {
            uint left = 0;
            Run("Zorbelt_GetFIFOLeft", i => NativeMethods.Zorbelt_GetFIFOLeft(i, ref left));
            return left;
        }

        /// <summary>Reads at most <paramref name="maxBytes"/> of captures; returns what arrived.</summary>
        public byte[] ReadFifo(int maxBytes)
        {
            if (maxBytes < 0) throw new ArgumentOutOfRangeException(nameof(maxBytes));
            var data = new byte[maxBytes];
            Array.Resize(ref data, ReadFifoInto(data));
            return data;
        }

        /// <summary>Fills <paramref name="buffer"/> with captures; returns how many arrived.</summary>
        public int ReadFifoInto(Span<byte> buffer)
        {
            uint delivered = 0;
            lock (gate)
            {
                byte i = Opened();
                Check("Zorbelt_ReadFIFO", NativeMethods.Zorbelt_ReadFIFO(i,
                    ref MemoryMarshal.GetReference(buffer), (uint)buffer.Length, ref delivered));
            }
            return delivered < buffer.Length ? (int)delivered : buffer.Length;
        }

        // --- On-board buffer
        public byte[] BufferRead(ushort address, int length, uint timeoutMs = DefaultTimeoutMs)
        {
            if (length < 0) throw new ArgumentOutOfRangeException(nameof(length));
            var data = new byte[length];
            BufferReadInto(address, data, timeoutMs);
            return data;
        }

        public void BufferReadInto(ushort address, Span<byte> data, uint timeoutMs = DefaultTimeoutMs)
        {
            if (data.Length > ushort.MaxValue)
                throw new ArgumentException("a buffer read moves at most 65535 bytes", nameof(data));
            lock (gate)
            {
                byte i = Opened();
                Check("Zorbelt_BuffRead", NativeMethods.Zorbelt_BuffRead(i, address,
                    ref MemoryMarshal.GetReference(data), (ushort)data.Length, timeoutMs),
                    data.Length);
            }
        }

        public void BufferWrite(ushort address, ReadOnlySpan<byte> data, uint timeoutMs = DefaultTimeoutMs)
        {
            if (data.Length > ushort.MaxValue)
                throw new ArgumentException("a buffer write moves at most 65535 bytes", nameof(data));
            lock (gate)
            {
                byte i = Opened();
                Check("Zorbelt_BuffWrite", NativeMethods.Zorbelt_BuffWrite(i, address, ref First(data),
                    (ushort)data.Length, timeoutMs));
            }
        }

        // --- Version and firmware update
        /// <summary>The library's text (up to its zero byte), or the 50 bytes of the driver or
        /// the firmware, which need not be text.</summary>
        public byte[] Version(VersionType type)
        {
            var record = new byte[NativeMethods.VersionSize];
            Call call = i => NativeMethods.Zorbelt_GetVersion(i, (byte)type, record);
            Run("Zorbelt_GetVersion", call);
            if (type != VersionType.Library) return record;
            int n = Array.IndexOf(record, (byte)0);
            Array.Resize(ref record, n < 0 ? record.Length : n);
            return record;
        }

        /// <summary>The adapter leaves the bus for firmware update; dispose of the object after it.</summary>
        public void EnterDfu() => Run("Zorbelt_DFUMode", i => NativeMethods.Zorbelt_DFUMode(i));

        // --- The calls' common parts
        delegate byte Call(byte index);

        void Run(string export, Call call)
        {
            lock (gate) Check(export, call(Opened()));
        }

        byte Opened()
        {
            if (index == NativeMethods.InvalidDeviceIndex) throw new ObjectDisposedException(nameof(Adapter));
            return index;
        }

        // Straight after the call: a failure throws what the code it left says
        // (ZorbeltOutOfStepException when the library refused the call so; for a read of
        // `readLength` bytes cut short, ZorbeltShortDataException with the count that came).
        static void Check(string export, byte result, int? readLength = null)
        {
            if (result == 1) return;
            if (readLength.HasValue && LastError.Read() == LastError.ShortData)
                throw new ZorbeltShortDataException(export, readLength.Value,
                                                    ZorbeltShortDataException.ArrivedPerLog(readLength.Value));
            throw LastError.Failure(export);
        }

        static void CheckCommand(ReadOnlySpan<byte> command)
        {
            if (command.Length > MaxCommandBytes)
                throw new ArgumentException("an SPI request holds at most 56 command bytes", nameof(command));
        }

        // The first byte of a span the library only reads; null for an empty span.
        static ref byte First(ReadOnlySpan<byte> span) => ref MemoryMarshal.GetReference(span);
    }
}
