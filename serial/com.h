// The serial port driver: one 8250/16550 UART on COM1 to COM4, received through its own
// interrupt handler into a ring buffer whose watermarks throttle the sender (RTS, DTR or
// XOFF), transmitting one polled byte or FIFO-full at a time with optional CTS, DSR and XON
// waits.
#pragma once

#include <cstdint>

// Ports, speed and format.
void com_open(int16_t port, int16_t size);
void com_close();
int16_t com_getc();
void com_putc(int16_t byte);
int16_t com_ready();
// Blocks, a FIFO-full at a time: what the UART's transmit FIFO takes (16 bytes with the FIFOs
// on, one with them off). com_write sends count bytes; each FIFO-full first waits as
// com_putc's byte does, with a budget of its own, and goes in one string OUT, or is dropped
// when the budget runs out, as com_putc drops its byte. Flow control holds between FIFO-fulls,
// as on the chip. How many were sent.
int16_t com_write(const uint8_t* buffer, int16_t count);
// Up to max bytes from the ring into buffer, releasing the throttle as com_getc does; how many.
int16_t com_read(uint8_t* buffer, int16_t max);
void com_flush();
int16_t com_carrier();
void com_set_dtr(int16_t flag);
void com_set_baud(int32_t speed);
int32_t com_get_baud();
void com_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits);
int16_t com_get_data_bits();
int16_t com_get_parity();
int16_t com_get_stop_bits();
void com_set_port(int32_t speed, int16_t data_bits, int16_t parity, int16_t stop_bits);
void com_set_fifo(int16_t level);
uint16_t com_port_base(int16_t port);
uint16_t peek_word(uint16_t segment, uint16_t offset);

// The six flow-control switches. Each is on only while it holds exactly 1.
void com_set_cts_flow(int16_t value);
int16_t com_get_cts_flow();
void com_set_dsr_flow(int16_t value);
int16_t com_get_dsr_flow();
void com_set_xon_flow(int16_t value);
int16_t com_get_xon_flow();
void com_set_rts_flow(int16_t value);
int16_t com_get_rts_flow();
void com_set_dtr_flow(int16_t value);
int16_t com_get_dtr_flow();
void com_set_xoff_flow(int16_t value);
int16_t com_get_xoff_flow();

uint16_t com_rx_count();
// The byte offset places behind the next one com_getc gives, left in the ring; -1 when
// fewer are waiting.
int16_t com_peek(uint16_t offset);
void com_isr();
// Bytes that arrived while the ring was full and were dropped, since the program started.
uint32_t com_rx_dropped();

// Additions for the user's hand on the line. A break of ms milliseconds through LCR's Set
// Break bit; 1 when the line carried it, 0 when it has no way to.
int16_t com_send_break(int16_t ms);
// The user's DTR and RTS: 0 drops the line and holds it low, through com_putc's raising of
// both and a throttle's release, until a non-zero flag raises it again; RTS stays low while
// the RTS throttle is in force, and its release raises it. com_open ends both holds.
void com_user_dtr(int16_t flag);
void com_user_rts(int16_t flag);
int16_t com_get_dtr();  // MCR's DTR and RTS as they stand: 1 raised, 0 low
int16_t com_get_rts();
