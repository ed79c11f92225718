#pragma once
// Fill one converter with its type's coefficient sets, in the order that decides which set
// wins where intervals meet or overlap.
class PolynomialThermocoupleConverter;

void AddTCTypeB(PolynomialThermocoupleConverter& converter);
void AddTCTypeE(PolynomialThermocoupleConverter& converter);
void AddTCTypeJ(PolynomialThermocoupleConverter& converter);
void AddTCTypeK(PolynomialThermocoupleConverter& converter);
void AddTCTypeN(PolynomialThermocoupleConverter& converter);
void AddTCTypeR(PolynomialThermocoupleConverter& converter);
void AddTCTypeS(PolynomialThermocoupleConverter& converter);
void AddTCTypeT(PolynomialThermocoupleConverter& converter);
void AddTCTypeC(PolynomialThermocoupleConverter& converter);
