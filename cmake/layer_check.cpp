// The program that each layer's library is linked into whole, with only the layers below it: it
// builds only while no part of the layer calls up the order.
int main() { return 0; }
