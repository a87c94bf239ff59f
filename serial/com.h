// The serial port driver: one 8250/16550 UART on COM1 to COM4, received through its own
// interrupt handler into a ring buffer whose watermarks throttle the sender (RTS, DTR or
// XOFF), transmitting one polled byte at a time with optional CTS, DSR and XON waits.
#pragma once

#include <cstdint>

// Ports, speed and format.
void com_open(int16_t port, int16_t size);
void com_close();
int16_t com_getc();
void com_putc(int16_t byte);
int16_t com_ready();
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
