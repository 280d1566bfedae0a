// Adapter.cs - one opened adapter, every per-device export as a method taking spans and
// returning arrays and values.
//
// Each Adapter holds a lock around every call, so one Adapter shared between threads never
// interleaves the packets of two calls (the C API leaves that to the caller). The lock is the
// object's monitor, which is re-entrant: Exclusive runs a sequence of calls under it.
//
// An Adapter belongs to the adapter it opened: once that adapter is gone (unplugged, even if
// another one took its slot since), every call and Serial throw ZorbeltException saying it is
// no longer present. Arguments the C call would cut, wrap or always fail on (a buffer block past
// the buffer's end, a read of 0 bytes) throw ArgumentException before any request.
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
        public const int BufferBytes = 0x10000;  // the adapter's buffer, addresses 0 to 0xFFFF

        // Which Adapter of this process holds each slot: one whose slot names another has lost its
        // adapter, and its calls would reach the other one.
        static readonly Adapter[] owners = new Adapter[Library.SlotCount];

        readonly object gate = new object();
        byte index;
        string serial;  // of the adapter opened

        /// <summary>Opens the first adapter that is present and not open.</summary>
        public Adapter()
        {
            index = NativeMethods.Zorbelt_OpenDevice();
            if (index == NativeMethods.InvalidDeviceIndex) throw LastError.Failure("Zorbelt_OpenDevice");
            Library.SlotOf(index, out serial);
            lock (owners) owners[index] = this;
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
            // The library matches any part of a device path; the serial number stands between
            // the product ID and a '#', so this text finds the slot whose serial is exactly it
            // (AB12 is not the start of AB123).
            index = NativeMethods.Zorbelt_OpenDeviceByNumber("PID_8001#" + serial + "#");
            if (index == NativeMethods.InvalidDeviceIndex) throw LastError.Failure(export);
            if (Library.SlotOf(index, out string opened) == SlotState.NotPresent || opened != serial)
            {
                // Another slot's path held the text too, and came first in the table: the slots
                // changed meanwhile, and the adapter asked for is no longer where it was.
                NativeMethods.Zorbelt_CloseDevice(index);
                index = NativeMethods.InvalidDeviceIndex;
                throw new ZorbeltNoSuchAdapterException(serial);
            }
            this.serial = serial;
            lock (owners) owners[index] = this;
        }

        ~Adapter() => CloseSlot();

        /// <summary>Closes the adapter; the object is then disposed.</summary>
        public void Dispose()
        {
            lock (gate) CloseSlot();  // not while another thread is mid-exchange
            GC.SuppressFinalize(this);
        }

        // A slot that another Adapter of this process opened since this one's adapter went is
        // that one's to close.
        void CloseSlot()
        {
            if (index == NativeMethods.InvalidDeviceIndex) return;
            bool ours;
            lock (owners)
            {
                ours = owners[index] == this;
                if (ours) owners[index] = null;
            }
            if (ours) NativeMethods.Zorbelt_CloseDevice(index);
            index = NativeMethods.InvalidDeviceIndex;
        }

        /// <summary>The adapter's slot, 0 to 9.</summary>
        public byte Index { get { lock (gate) return Opened(); } }

        /// <summary>The serial number of the adapter this object opened.</summary>
        public string Serial
        {
            get
            {
                lock (gate)
                {
                    Opened("Zorbelt_GetSerialNo");
                    if (!Present()) throw new ZorbeltGoneException("Zorbelt_GetSerialNo");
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
            if (length <= 0)
                throw new ArgumentOutOfRangeException(nameof(length), "an SPI read moves 1 byte or more");
            var data = new byte[length];
            SpiReadInto(command, data, timeoutMs);
            return data;
        }

        public void SpiReadInto(ReadOnlySpan<byte> command, Span<byte> data, uint timeoutMs = DefaultTimeoutMs)
        {
            CheckCommand(command);
            if (data.Length == 0)
                throw new ArgumentOutOfRangeException(nameof(data), "an SPI read of 0 bytes always fails");
            lock (gate)
            {
                byte i = Opened("Zorbelt_SPIRead");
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
                byte i = Opened("Zorbelt_SPIWrite");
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
            if (output.Length == 0)
                throw new ArgumentOutOfRangeException(nameof(output), "an SPI exchange of 0 bytes always fails");
            if (output.Length > ushort.MaxValue)
                throw new ArgumentException("an SPI exchange moves at most 65535 bytes", nameof(output));
            if (input.Length < output.Length)
                throw new ArgumentException("the input span is shorter than the output", nameof(input));
            lock (gate)
            {
                byte i = Opened("Zorbelt_SPITransfer");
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
                byte i = Opened("Zorbelt_ReadFIFO");
                Check("Zorbelt_ReadFIFO", NativeMethods.Zorbelt_ReadFIFO(i,
                    ref MemoryMarshal.GetReference(buffer), (uint)buffer.Length, ref delivered));
            }
            return delivered < buffer.Length ? (int)delivered : buffer.Length;
        }

        // --- On-board buffer
        /// <summary>Reads <paramref name="length"/> bytes (1 or more) of the adapter's buffer at
        /// <paramref name="address"/>; the block must end by address 0xFFFF.</summary>
        public byte[] BufferRead(ushort address, int length, uint timeoutMs = DefaultTimeoutMs)
        {
            CheckBufferRead(address, length, nameof(length));
            var data = new byte[length];
            BufferReadInto(address, data, timeoutMs);
            return data;
        }

        public void BufferReadInto(ushort address, Span<byte> data, uint timeoutMs = DefaultTimeoutMs)
        {
            CheckBufferRead(address, data.Length, nameof(data));
            lock (gate)
            {
                byte i = Opened("Zorbelt_BuffRead");
                Check("Zorbelt_BuffRead", NativeMethods.Zorbelt_BuffRead(i, address,
                    ref MemoryMarshal.GetReference(data), (ushort)data.Length, timeoutMs),
                    data.Length);
            }
        }

        /// <summary>Writes <paramref name="data"/> to the adapter's buffer at
        /// <paramref name="address"/>; the block must end by address 0xFFFF.</summary>
        public void BufferWrite(ushort address, ReadOnlySpan<byte> data, uint timeoutMs = DefaultTimeoutMs)
        {
            CheckBufferRange(address, data.Length, nameof(data));
            lock (gate)
            {
                byte i = Opened("Zorbelt_BuffWrite");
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
            lock (gate) Check(export, call(Opened(export)));
        }

        byte Opened()
        {
            if (index == NativeMethods.InvalidDeviceIndex) throw new ObjectDisposedException(nameof(Adapter));
            return index;
        }

        // Before a call: the slot is still this object's, so the call reaches its adapter.
        byte Opened(string export)
        {
            byte i = Opened();
            lock (owners)
                if (owners[i] != this) throw new ZorbeltGoneException(export);
            return i;
        }

        // The adapter this object opened is still there, open, in its slot.
        bool Present()
        {
            lock (owners)
                if (owners[index] != this) return false;
            return Library.SlotOf(index, out string now) == SlotState.Open && now == serial;
        }

        // Straight after the call, under the lock: a failure throws what the code it left says
        // (ZorbeltOutOfStepException when the library refused the call so; for a read of
        // `readLength` bytes cut short, ZorbeltShortDataException with the count that came), or
        // that the adapter is gone.
        void Check(string export, byte result, int? readLength = null)
        {
            if (result == 1) return;
            uint code = LastError.Read();  // before Present() calls the library again
            if (!Present()) throw new ZorbeltGoneException(export, code);
            if (readLength.HasValue && code == LastError.ShortData)
                throw new ZorbeltShortDataException(export, readLength.Value,
                                                    ZorbeltShortDataException.ArrivedPerLog(readLength.Value));
            throw LastError.FailureOf(export, code);
        }

        // The adapter wraps a block that runs past the end of its buffer to address 0.
        static void CheckBufferRange(int address, int length, string name)
        {
            if (length > ushort.MaxValue)
                throw new ArgumentException("a buffer block moves at most 65535 bytes", name);
            if (address + (long)length > BufferBytes)
                throw new ArgumentOutOfRangeException(name,
                    $"0x{address:X4} + {length} bytes runs past the end of the 64 KiB buffer (0xFFFF is its last byte)");
        }

        static void CheckBufferRead(int address, int length, string name)
        {
            if (length <= 0)
                throw new ArgumentOutOfRangeException(name, "a buffer read moves 1 byte or more");
            CheckBufferRange(address, length, name);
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
