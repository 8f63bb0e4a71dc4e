#include <MNN/Matrix.h>

#include <cmath>

namespace MNN {
namespace CV {

void Matrix::setAll(float scaleX, float skewX, float transX, float skewY, float scaleY, float transY, float persp0,
                    float persp1, float persp2) {
  fMat[kMScaleX] = scaleX;
  fMat[kMSkewX] = skewX;
  fMat[kMTransX] = transX;
  fMat[kMSkewY] = skewY;
  fMat[kMScaleY] = scaleY;
  fMat[kMTransY] = transY;
  fMat[kMPersp0] = persp0;
  fMat[kMPersp1] = persp1;
  fMat[kMPersp2] = persp2;
}

void Matrix::reset() { setAll(1, 0, 0, 0, 1, 0, 0, 0, 1); }

bool Matrix::isIdentity() const {
  static const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i)
    if (fMat[i] != id[i]) return false;
  return true;
}

bool Matrix::hasPerspective() const { return fMat[kMPersp0] != 0 || fMat[kMPersp1] != 0 || fMat[kMPersp2] != 1; }

bool Matrix::isScaleTranslate() const { return !hasPerspective() && fMat[kMSkewX] == 0 && fMat[kMSkewY] == 0; }

void Matrix::setScale(float sx, float sy, float px, float py) { setAll(sx, 0, px - sx * px, 0, sy, py - sy * py, 0, 0, 1); }

void Matrix::setScale(float sx, float sy) { setAll(sx, 0, 0, 0, sy, 0, 0, 0, 1); }

void Matrix::setTranslate(float dx, float dy) { setAll(1, 0, dx, 0, 1, dy, 0, 0, 1); }

void Matrix::setRotate(float degrees, float px, float py) {
  const double r = degrees * M_PI / 180.0;
  const float s = static_cast<float>(std::sin(r));
  const float c = static_cast<float>(std::cos(r));
  // Rotation about (px, py): translate(p) * rotate * translate(-p).
  setAll(c, -s, px - c * px + s * py, s, c, py - s * px - c * py, 0, 0, 1);
}

void Matrix::setRotate(float degrees) { setRotate(degrees, 0, 0); }

void Matrix::setConcat(const Matrix& a, const Matrix& b) {
  double r[9];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += static_cast<double>(a.fMat[row * 3 + k]) * b.fMat[k * 3 + col];
      r[row * 3 + col] = v;
    }
  for (int i = 0; i < 9; ++i) fMat[i] = static_cast<float>(r[i]);
}

void Matrix::preConcat(const Matrix& other) {
  const Matrix self = *this;
  setConcat(self, other);
}

void Matrix::postConcat(const Matrix& other) {
  const Matrix self = *this;
  setConcat(other, self);
}

void Matrix::preScale(float sx, float sy) {
  Matrix m;
  m.setScale(sx, sy);
  preConcat(m);
}

void Matrix::preTranslate(float dx, float dy) {
  Matrix m;
  m.setTranslate(dx, dy);
  preConcat(m);
}

void Matrix::preRotate(float degrees) {
  Matrix m;
  m.setRotate(degrees);
  preConcat(m);
}

void Matrix::postScale(float sx, float sy, float px, float py) {
  Matrix m;
  m.setScale(sx, sy, px, py);
  postConcat(m);
}

void Matrix::postScale(float sx, float sy) {
  Matrix m;
  m.setScale(sx, sy);
  postConcat(m);
}

void Matrix::postTranslate(float dx, float dy) {
  Matrix m;
  m.setTranslate(dx, dy);
  postConcat(m);
}

void Matrix::postRotate(float degrees) {
  Matrix m;
  m.setRotate(degrees);
  postConcat(m);
}

bool Matrix::invert(Matrix* inverse) const {
  const double a = fMat[0], b = fMat[1], c = fMat[2];
  const double d = fMat[3], e = fMat[4], f = fMat[5];
  const double g = fMat[6], h = fMat[7], i = fMat[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  if (inverse == nullptr) return true;
  const double inv = 1.0 / det;
  const double r[9] = {A * inv,
                       -(b * i - c * h) * inv,
                       (b * f - c * e) * inv,
                       B * inv,
                       (a * i - c * g) * inv,
                       -(a * f - c * d) * inv,
                       C * inv,
                       -(a * h - b * g) * inv,
                       (a * e - b * d) * inv};
  for (int k = 0; k < 9; ++k) inverse->fMat[k] = static_cast<float>(r[k]);
  return true;
}

void Matrix::mapXY(float x, float y, Point* result) const {
  float rx = fMat[kMScaleX] * x + fMat[kMSkewX] * y + fMat[kMTransX];
  float ry = fMat[kMSkewY] * x + fMat[kMScaleY] * y + fMat[kMTransY];
  if (hasPerspective()) {
    const float w = fMat[kMPersp0] * x + fMat[kMPersp1] * y + fMat[kMPersp2];
    const float iw = w != 0 ? 1.0f / w : 0.0f;
    rx *= iw;
    ry *= iw;
  }
  result->fX = rx;
  result->fY = ry;
}

Point Matrix::mapXY(float x, float y) const {
  Point p;
  mapXY(x, y, &p);
  return p;
}

void Matrix::mapPoints(Point dst[], const Point src[], int count) const {
  for (int i = 0; i < count; ++i) {
    const Point s = src[i];
    mapXY(s.fX, s.fY, &dst[i]);
  }
}

bool Matrix::operator==(const Matrix& other) const {
  for (int i = 0; i < 9; ++i)
    if (fMat[i] != other.fMat[i]) return false;
  return true;
}

}  // namespace CV
}  // namespace MNN
